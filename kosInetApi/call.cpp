// One request to the socket layer and its reply.

#include "ksl_impl.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace kosInetApi::detail {

namespace {

bool is_reply(ksl_env_t* env, ose::SIGNAL** sig, const ose::SIGSELECT* pair) {
  ose::SIGSELECT number = ose::get32(*sig, 0);
  return (number == pair[1] || number == pair[2]) && ose::sender(sig) == env->sock;
}

// Waits for one of the reply pair from the socket layer while the waiting
// dispatcher serves the caller's listed signals. The reply slots are filled
// before every receive: a handler that makes a call of its own fills them
// with its pair.
ose::SIGNAL* ksl_dispatch(ksl_env_t* env, const ose::SIGSELECT* pair) {
  for (;;) {
    env->waitList[1] = pair[1];
    env->waitList[2] = pair[2];
    ose::SIGNAL* sig = ose::receive(env->waitList);
    if (is_reply(env, &sig, pair) && is_posted_answer(sig)) {
      keep_write_answer(env, sig);
      ose::free_buf(&sig);
      continue;
    }
    if (is_reply(env, &sig, pair)) return sig;
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(env->waitDispatcher, sig, &consumed) != utils::DISPATCH_DONE) {
      utils::dbgprintf("%s: ksl_dispatch: unknown signal 0x%x.\n", own_name().text, ose::get32(sig, 0));
      ose::free_buf(&sig);
    } else if (!consumed) {
      ose::free_buf(&sig);
    }
  }
}

}  // namespace

bool ready(ksl_env_t* env) {
  if (env && env->sock) return true;
  fail(ose::BSD_EINTR);
  return false;
}

uint32_t largest_signal() {
  std::optional<ose::PoolInfo> pool = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()));
  return pool && !pool->sigsizes.empty() ? std::min(pool->sigsizes.back(), KSL_LARGEST_REQUEST) : 0;
}

ose::SIGNAL* new_request(const Call& call, uint64_t size, uint8_t burst) {
  if (size > largest_signal()) {
    fail(BSD_EMSGSIZE);
    return nullptr;
  }
  ose::SIGNAL* request = utils::balloc(ose::OSBUFSIZE(size), call.number);
  ose::put32(request, KSL_BASE, ose::toWord32(request));
  ose::put8(request, KSL_BURST, burst);
  return request;
}

void point(ose::SIGNAL* request, unsigned n, uint32_t offset) {
  ose::put32(request, ksl_arg(n), ose::toWord32(request) + offset);
}

bool send_request(ksl_env_t* env, ose::SIGNAL** request) {
  if (!ready(env)) return false;
  ose::send(request, env->sock);
  return true;
}

// The answer of a send that went with the burst flag: it comes only when
// the send failed.
bool is_failed_send(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  return (number == KSL_WRITE || number == KSL_SENDTO) && ose::sigsize(&sig) >= ksl_fixed(number) &&
         ose::get8(sig, KSL_BURST) && int32_t(ose::get32(sig, KSL_RESULT)) < 0;
}

ose::SIGNAL* await_reply(ksl_env_t* env, const Call& call) {
  const ose::SIGSELECT pair[] = {2, KSL_ATTACH_SIG, call.number};
  const ose::SIGSELECT with_sends[] = {4, KSL_ATTACH_SIG, call.number, KSL_WRITE, KSL_SENDTO};
  ose::SIGNAL* reply = nullptr;
  for (;;) {
    reply = env->waitDispatcher && env->waitList ? ksl_dispatch(env, pair)
                                                 : ose::receive_from(ose::OS_NO_TIMEOUT, with_sends, env->sock);
    if (is_posted_answer(reply)) {
      keep_write_answer(env, reply);
      ose::free_buf(&reply);
      continue;
    }
    if (!is_failed_send(reply)) break;
    // Its error is the socket's next call's; the sends before this answer
    // were all taken by the socket layer.
    note_error(env, int(ose::get32(reply, ksl_arg(0))), int(ose::get32(reply, KSL_ERRNO)));
    ose::free_buf(&reply);
  }
  env->unanswered = 0;
  if (ose::get32(reply, 0) == call.number) return reply;
  utils::dbgprintf("%s: %s: socket layer died.\n", own_name().text, call.name);
  ose::free_buf(&reply);
  kosInetSockCleanup(env);
  fail(ose::BSD_EINTR);
  return nullptr;
}

void take_send_answers(ksl_env_t* env) {
  const ose::SIGSELECT sends[] = {2, KSL_WRITE, KSL_SENDTO};
  while (ose::SIGNAL* sig = ose::receive_from(0, sends, env->sock)) {
    if (is_posted_answer(sig))
      keep_write_answer(env, sig);
    else if (is_failed_send(sig))
      note_error(env, int(ose::get32(sig, ksl_arg(0))), int(ose::get32(sig, KSL_ERRNO)));
    ose::free_buf(&sig);
  }
}

ose::SIGNAL* exchange(ksl_env_t* env, ose::SIGNAL** request, const Call& call) {
  return send_request(env, request) ? await_reply(env, call) : nullptr;
}

ose::SIGNAL* queued_reply(ksl_env_t* env, const Call& call) {
  const ose::SIGSELECT one[] = {1, call.number};
  return ose::receive_from(0, one, env->sock);
}

int finish(ose::SIGNAL** reply) {
  *ksl_errno() = int(ose::get32(*reply, KSL_ERRNO));
  int result = int(ose::get32(*reply, KSL_RESULT));
  ose::free_buf(reply);
  return result;
}

int malformed(ose::SIGNAL** reply) {
  ose::free_buf(reply);
  return fail(ose::BSD_EINTR);
}

uint32_t usable_size(ose::SIGNAL* reply, const Call& call) {
  uint32_t size = ose::sigsize(&reply);
  return size >= call.fixed ? size : 0;
}

}  // namespace kosInetApi::detail
