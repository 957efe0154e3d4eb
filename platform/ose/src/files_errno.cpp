// Linux error numbers in BSD numbering, as the system's callers test them.

#include <cerrno>

#include "ose/files.h"

namespace ose {

namespace {

struct ErrnoPair {
  int linux_errno;
  int bsd;
};

// Numbers 1 to 34 are the same in both, except 11, Linux's EAGAIN.
constexpr int kLastCommon = ERANGE;

// Each Linux number appears once, so the order of the pairs does not matter. EAGAIN and EDEADLK
// trade places: Linux has 11 and 35, BSD 35 and 11.
constexpr ErrnoPair kDiffering[] = {
    {EAGAIN, 35},          {EDEADLK, 11},      {EINPROGRESS, 36},  {EALREADY, 37},     {ENOTSOCK, 38},
    {EDESTADDRREQ, 39},    {EMSGSIZE, 40},     {EPROTOTYPE, 41},   {ENOPROTOOPT, 42},  {EPROTONOSUPPORT, 43},
    {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 45},   {EPFNOSUPPORT, 46}, {EAFNOSUPPORT, 47}, {EADDRINUSE, 48},
    {EADDRNOTAVAIL, 49},   {ENETDOWN, 50},     {ENETUNREACH, 51},  {ENETRESET, 52},    {ECONNABORTED, 53},
    {ECONNRESET, 54},      {ENOBUFS, 55},      {EISCONN, 56},      {ENOTCONN, 57},     {ESHUTDOWN, 58},
    {ETOOMANYREFS, 59},    {ETIMEDOUT, 60},    {ECONNREFUSED, 61}, {ELOOP, 62},        {ENAMETOOLONG, 63},
    {EHOSTDOWN, 64},       {EHOSTUNREACH, 65}, {ENOTEMPTY, 66},    {EUSERS, 68},       {EDQUOT, 69},
    {ESTALE, 70},          {EREMOTE, 71},      {ENOLCK, 77},       {ENOSYS, 78},       {EIDRM, 82},
    {ENOMSG, 83},          {EOVERFLOW, 84},    {ECANCELED, 85},    {EILSEQ, 86},       {EBADMSG, 89},
    {EMULTIHOP, 90},       {ENOLINK, 91},      {EPROTO, 92},
};

}  // namespace

// ENOENT (2) comes back unchanged; EAGAIN (11) is kept out of the common range, where it would
// come out as BSD's EDEADLK, and the table makes it 35. A number found in neither, such as 0, a
// negative one or Linux's ETIME, becomes BSD_EIO.
int bsd_errno(int linux_errno) {
  if (linux_errno >= 1 && linux_errno <= kLastCommon && linux_errno != EAGAIN) return linux_errno;
  for (const ErrnoPair& pair : kDiffering) {
    if (pair.linux_errno == linux_errno) return pair.bsd;
  }
  return BSD_EIO;
}

}  // namespace ose
