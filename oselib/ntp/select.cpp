// The mitigation algorithms: each association's clock filter, the selection
// of truechimers by interval intersection, their clustering, the choice of
// the system peer and the combined offset.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "loadmod/heap/heap.h"
#include "ntp_impl.h"

namespace ntpk {
namespace {

constexpr double kPhi = 15e-6;  // frequency tolerance, s/s
constexpr double kMaxDispersion = 16;
constexpr uint32_t kAllanIntercept = 1024;  // the clock discipline's, s
constexpr double kSpikeSeconds = 10;
constexpr size_t kMaxSurvivors = 10;
constexpr size_t kFirstSurvivors = 6;  // these get status 3, the rest 5
constexpr size_t kMinClusterSurvivors = 3;
constexpr size_t kGrowStep = 5;

// Selection status (`status`).
enum : uint8_t {
  SEL_REJECT = 0,
  SEL_CANDIDATE = 1,
  SEL_TRUECHIMER = 2,
  SEL_SELECTED = 3,
  SEL_SURVIVOR = 4,
  SEL_DISTANT = 5,
  SEL_SYSTEM_PEER = 6,
};

struct Endpoint {
  double value;
  int type;  // -1 the low end of an interval, 0 its midpoint, +1 its high end
};

// The selection's work lists: three endpoints, three index entries and one
// candidate per association. They grow in steps of kGrowStep candidates and
// are never shrunk.
struct WorkLists {
  Endpoint* endpoints = nullptr;
  int* index = nullptr;
  Peer** candidates = nullptr;
  size_t room = 0;  // candidates
};
WorkLists g_lists;

// Room for `associations` candidates; false when the heap has none.
bool grow_lists(size_t associations) {
  if (associations <= g_lists.room) return true;
  size_t room = g_lists.room;
  while (room < associations) room += kGrowStep;
  auto* endpoints = static_cast<Endpoint*>(loadmod::malloc(3 * room * sizeof(Endpoint)));
  auto* index = static_cast<int*>(loadmod::malloc(3 * room * sizeof(int)));
  // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers to peers
  auto* candidates = static_cast<Peer**>(loadmod::malloc(room * sizeof(Peer*)));
  if (!endpoints || !index || !candidates) {
    loadmod::free(endpoints);
    loadmod::free(index);
    loadmod::free(candidates);
    return false;
  }
  loadmod::free(g_lists.endpoints);
  loadmod::free(g_lists.index);
  loadmod::free(g_lists.candidates);
  g_lists = {endpoints, index, candidates, room};
  return true;
}

const char* name_of(const Peer* p, char* buffer) { return p->name ? p->name : dotted(p->address, buffer); }

bool is_ip(const Peer* p) { return !p->name; }

// Inserts endpoint `e` into the index list of `n` entries, behind those of
// equal value.
void insert_endpoint(int e, int n) {
  int i = n;
  while (i > 0 && g_lists.endpoints[g_lists.index[i - 1]].value > g_lists.endpoints[e].value) {
    g_lists.index[i] = g_lists.index[i - 1];
    --i;
  }
  g_lists.index[i] = e;
}

// The intersection of the candidates' intervals that holds the most of
// them: on success the number of falsetickers allowed (fewer than half of
// `n`) and [*low, *high]; n (no majority) otherwise.
int intersect(int n, double* low, double* high) {
  const int points = 3 * n;
  int allow = 0;
  for (; 2 * allow < n; ++allow) {
    int found = 0, chime = 0;
    bool have_low = false, have_high = false;
    for (int i = 0; i < points; ++i) {
      const Endpoint& e = g_lists.endpoints[g_lists.index[i]];
      chime -= e.type;
      if (chime >= n - allow) {
        *low = e.value;
        have_low = true;
        break;
      }
      if (e.type == 0) ++found;
    }
    chime = 0;
    for (int j = points - 1; j >= 0; --j) {
      const Endpoint& e = g_lists.endpoints[g_lists.index[j]];
      chime += e.type;
      if (chime >= n - allow) {
        *high = e.value;
        have_high = true;
        break;
      }
      if (e.type == 0) ++found;
    }
    if (have_low && have_high && found <= allow && *low < *high) return allow;
  }
  return n;
}

// The selection jitter of survivor i among the first n.
double selection_jitter(Peer** list, size_t n, size_t i) {
  double s = 0;
  for (size_t k = n - 1; k >= 1; --k) {
    const double d = list[i]->offset - list[k]->offset;
    s = (s + d * d) * 0.75;
  }
  return s;
}

// Removes the worst of the survivors while more than three remain, its
// selection jitter is above the smallest filter jitter, and it is no prefer
// association; sets sys_maxd. Returns the survivors left.
size_t cluster(Peer** list, size_t n) {
  for (;;) {
    double maxd = -1, minjit = kMaxDispersion;
    size_t worst = n - 1;
    for (size_t i = n; i-- > 0;) {
      const double s = selection_jitter(list, n, i);
      if (s > maxd) {
        maxd = s;
        worst = i;
      }
      minjit = std::min(minjit, list[i]->jitter);
    }
    sys_maxd = maxd;
    if (n <= kMinClusterSurvivors || maxd <= minjit || (list[worst]->flags & PEER_PREFER)) return n;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers to peers
    std::memmove(list + worst, list + worst + 1, (n - worst - 1) * sizeof(Peer*));
    --n;
  }
}

// Keeps the truechimer `p` in the list of at most kMaxSurvivors, ordered by
// stratum x 16 + root distance.
void keep_survivor(Peer** list, size_t* n, Peer* p) {
  const double key = p->stratum * 16.0 + ntpRootDistance(p);
  auto key_of = [](const Peer* q) { return q->stratum * 16.0 + ntpRootDistance(q); };
  if (*n == kMaxSurvivors) {
    if (!(key < key_of(list[*n - 1]))) return;
    --*n;
  }
  size_t i = *n;
  while (i > 0 && key_of(list[i - 1]) > key) {
    list[i] = list[i - 1];
    --i;
  }
  list[i] = p;
  ++*n;
}

}  // namespace

// The lists of an earlier life of the service went with its processes' heap.
void ntpSelectInit() { g_lists = {}; }

double ntpRootDistance(const Peer* p) {
  return (std::fabs(p->delay) + p->rootDelay) / 2 + p->rootDispersion + p->disp + std::sqrt(p->jitter) +
         kPhi * double(ntp.currentTime - p->update);
}

void ntpClockFilter(Peer* p, double offset, double delay, double dispersion) {
  char text[16];
  ntp_dbgprintf3("ntpClockFilter: %s offset %.6f delay %.6f disp %.6f\n", name_of(p, text), offset, delay, dispersion);
  const double age = kPhi * double(ntp.currentTime - p->update);
  p->update = ntp.currentTime;

  // Age the samples; their distances, in visiting order from filterNext back.
  double distance[kFilterSlots];
  uint32_t visit[kFilterSlots];
  uint32_t j = p->filterNext;
  for (int i = 0; i < kFilterSlots; ++i) {
    p->filterDisp[j] = std::min(p->filterDisp[j] + age, kMaxDispersion);
    distance[j] = std::fabs(p->filterDelay[j]) / 2 + p->filterDisp[j];
    visit[i] = j;
    j = j == 0 ? kFilterSlots - 1 : j - 1;
  }

  // The new sample takes the slot at filterNext.
  j = p->filterNext;
  p->filterOffset[j] = offset;
  p->filterDelay[j] = delay;
  p->filterDisp[j] =
      std::min(std::ldexp(1.0, p->precision) + std::ldexp(1.0, ntp.sysPrecision) + dispersion, kMaxDispersion);
  p->filterEpoch[j] = ntp.currentTime;
  const double d = std::fabs(delay) / 2 + p->filterDisp[j];
  distance[j] = d < 1 ? d : 1;
  p->filterNext = (p->filterNext + 1) % kFilterSlots;

  // Sorted by distance, up to the first sample too old to count.
  const uint32_t age_limit = std::min<uint32_t>(kAllanIntercept, 8u << ntp.sysPoll);
  uint32_t* order = p->filterOrder;
  int m = 0;
  for (; m < kFilterSlots; ++m) {
    const uint32_t slot = visit[m];
    if (ntp.currentTime - p->filterEpoch[slot] > age_limit) break;
    int k = m;
    while (k > 0 && distance[order[k - 1]] > distance[slot]) {
      order[k] = order[k - 1];
      --k;
    }
    order[k] = slot;
  }
  for (int i = m; i < kFilterSlots; ++i) order[i] = visit[i];

  double disp = 0;
  for (int i = kFilterSlots - 1; i >= 0; --i) disp = (disp + p->filterDisp[order[i]]) * 0.5;
  double weights = 0, weighted = 0, squares = 0;
  const double first = p->filterOffset[order[0]];
  for (int i = 0; i < m; ++i) {
    const uint32_t slot = order[i];
    weights += 1 / distance[slot];
    weighted += p->filterOffset[slot] / distance[slot];
    squares += (p->filterOffset[slot] - first) * (p->filterOffset[slot] - first);
  }

  const double previous = p->offset;
  p->delay = p->filterDelay[order[0]];
  p->jitter = std::min(squares / m, kMaxDispersion);
  p->disp = std::min(disp, kMaxDispersion);
  p->offset = (p->flags & PEER_BURST) ? weighted / weights : first;

  const uint32_t epoch = p->filterEpoch[order[0]];
  if (!(int32_t(epoch - p->epoch) > 0)) {
    ntp_dbgprintf3("ntpClockFilter: Bail out, sample is not younger than previous\n");
    return;
  }
  if (std::fabs(previous - p->offset) > kSpikeSeconds && epoch - p->epoch < (2u << ntp.sysPoll)) {
    ntp_dbgprintf3("ntpClockFilter: Bail out, sample exceeds 'dispersion'\n");
    return;
  }
  p->epoch = epoch;
  p->newSample = 1;
}

double ntpClockCombine(Peer* const* list, size_t count) {
  double weights = 0, weighted = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = ntpRootDistance(list[i]);
    weights += 1 / d;
    weighted += list[i]->offset / d;
  }
  return weighted / weights;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the selection's steps in their order, in one place
void ntpClockSelect() {
  char text[16];
  size_t associations = 0;
  for (Peer* p = ntp.peerList; p; p = p->next) ++associations;
  if (!grow_lists(associations)) {
    ntp_dbgprintf1("ntpClockSelect: no memory for the selection\n");
    return;
  }

  // Candidates, each with its interval.
  const double limit = 1 + 3e-5 * std::ldexp(1.0, ntp.sysPoll);
  Peer* local = nullptr;
  int n = 0, reachable = 0;
  for (Peer* p = ntp.peerList; p; p = p->next) {
    p->flags &= uint16_t(~PEER_SURVIVOR);
    p->status = SEL_REJECT;
    if (!p->reach) {
      ntp_dbgprintf3("ntpClockSelect: %s unreachable\n", name_of(p, text));
      continue;
    }
    // `localAddress` is never set (it is cleared at every socket open), so
    // this compares with 0.
    if (is_ip(p) && p->stratum > 1 && p->refid == ntp.localAddress) {
      ntp_dbgprintf3("ntpClockSelect: %s sync loop\n", name_of(p, text));
      continue;
    }
    ++reachable;
    const double distance = ntpRootDistance(p);
    if (!(distance < limit)) {
      ntp_dbgprintf1("ntpClockSelect: %s too noisy or broken\n", name_of(p, text));
      if (!(ntp.timeOptions & NTP_TIME_ALLOW_DISTANT)) {
        ntp_dbgprintf1("ntpClockSelect: Skipping entry\n");
        continue;
      }
      ntp_dbgprintf5("ntpClockSelect: distance %.6f limit %.6f\n", distance, limit);
      ntp_dbgprintf1("ntpClockSelect: ALLOWING entry\n");
    }
    if (p->flags & PEER_LOCAL_CLOCK) {
      local = p;
      continue;
    }
    p->status = SEL_CANDIDATE;
    g_lists.candidates[n] = p;
    const Endpoint ends[] = {{p->offset - distance, -1}, {p->offset, 0}, {p->offset + distance, +1}};
    for (int k = 0; k < 3; ++k) {
      g_lists.endpoints[3 * n + k] = ends[k];
      insert_endpoint(3 * n + k, 3 * n + k);
    }
    ++n;
  }

  double low = 0, high = 0;
  const int allow = intersect(n, &low, &high);
  if (2 * allow >= n) {
    if (!local) {
      if (ntp.sysPeer) ntpNotify(NTP_NOTIFY_NO_SYSTEM_PEER, nullptr);
      ntp.sysPeer = nullptr;
      return;
    }
    local->status = SEL_CANDIDATE;
    g_lists.candidates[0] = local;
    n = 1;
  }

  // Truechimers, ordered by stratum and distance.
  Peer* survivors[kMaxSurvivors];
  size_t kept = 0;
  for (int i = 0; i < n; ++i) {
    Peer* p = g_lists.candidates[i];
    if (n > 1 && !(low < p->offset && p->offset < high)) continue;
    p->status = SEL_TRUECHIMER;
    ntp_dbgprintf3("ntpClockSelect: Candidate %s offset %.6f\n", name_of(p, text), p->offset);
    keep_survivor(survivors, &kept, p);
  }
  for (size_t i = 0; i < kept; ++i) survivors[i]->status = i < kFirstSurvivors ? SEL_SELECTED : SEL_DISTANT;
  if (!kept) return;

  kept = cluster(survivors, kept);
  for (size_t i = 0; i < kept; ++i)
    ntp_dbgprintf3("ntpClockSelect: Survivor %s offset %.6f\n", name_of(survivors[i], text), survivors[i]->offset);
  if (!ntp.sysPeer && 2 * int(kept) < std::min(reachable, 3)) {
    ntp_dbgprintf3("ntpClockSelect: bailing out, no peer, no majority.\n");
    return;
  }

  leap_consensus = 0;
  Peer* keep = nullptr;
  Peer* prefer = nullptr;
  for (size_t i = kept; i-- > 0;) {
    Peer* p = survivors[i];
    p->status = SEL_SURVIVOR;
    p->flags |= PEER_SURVIVOR;
    ntpPollUpdate(p, p->hpoll);
    if (p->stratum != survivors[0]->stratum) continue;
    leap_consensus |= p->leap;
    if (p == ntp.sysPeer) keep = p;
    if (p->flags & PEER_PREFER) prefer = p;
  }

  Peer* const previous = ntp.sysPeer;
  if (!prefer) {
    ntp.sysPeer = keep ? keep : survivors[0];
    sysOffset = ntpClockCombine(survivors, kept);
    sys_epsil = ntp.sysPeer->jitter + sys_maxd;
    ntp_dbgprintf3("ntpClockSelect: combine offset %.6f\n", sysOffset);
  } else {
    ntp.sysPeer = prefer;
    sysOffset = prefer->offset;
    sys_epsil = prefer->jitter;
    ntp_dbgprintf3("ntpClockSelect: prefer %s\n", name_of(prefer, text));
  }
  ntp.sysPeer->status = SEL_SYSTEM_PEER;
  ntp.weightOffset = sysOffset;
  if (ntp.sysPeer != previous) ntpNotify(NTP_NOTIFY_NEW_SYSTEM_PEER, name_of(ntp.sysPeer, text));

  if (ntp.timeOptions & NTP_TIME_FAST_UPDATE) {
    ntp_dbgprintf3("ntpClockSelect: Allowing FAST-UPDATE %.6f\n", sysOffset);
    ntp.clockOffset = sysOffset;
    return;
  }
  ntp_dbgprintf3("ntpClockSelect: doing normal clock update\n");
  ntpClockUpdate();
}

}  // namespace ntpk
