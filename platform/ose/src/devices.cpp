// The device registry, the configuration calls and the device "/null".

#include <unistd.h>

#include <utility>

#include "devices_builtin.h"
#include "files_state.h"

namespace ose {

using detail::fail;
using detail::g_library;

int DeviceFile::configure(uint32_t, uint32_t) { return fail(BSD_EINVAL); }

int DeviceFile::query(uint32_t, uint32_t*) { return fail(BSD_EINVAL); }

namespace {

// Reads give the end of input at once; writes take everything.
class NullDevice final : public DeviceFile {
 public:
  ssize_t read(void*, size_t) override { return 0; }
  ssize_t write(const void*, size_t n) override { return static_cast<ssize_t>(n); }
};

// The normalised name of a device path; empty for one that is not a device
// name ("/", a volume, or an unresolvable path).
std::string device_name(const char* path) {
  detail::ResolvedPath where;
  if (path == nullptr || detail::resolve_path("/", path, &where) != 0 ||
      where.kind != detail::ResolvedPath::Kind::device) {
    return {};
  }
  return where.absolute;
}

void add_device(detail::Library* library, std::string name, DeviceOpen open) {
  library->devices[std::move(name)] = std::make_shared<const DeviceOpen>(std::move(open));
}

// Runs `op` on the device under descriptor `fd` of the caller (a device
// may wait for its server meanwhile); -1 with errno EBADF (not open) or
// EINVAL (a volume file).
template <class Op>
int with_caller_device(int fd, Op op) {
  detail::ProcessFiles* self = detail::caller_files();
  if (self == nullptr) return -1;
  std::shared_ptr<detail::OpenFile> file = detail::descriptor(*self, fd);
  if (!file) return -1;
  DeviceFile* device = file->device();
  if (device == nullptr) return fail(BSD_EINVAL);
  detail::Pin pin(std::move(file));
  return op(*device);
}

}  // namespace

void register_device(const char* path, DeviceOpen open) {
  std::string name = device_name(path);
  if (g_library == nullptr || name.empty() || !open) return;
  add_device(g_library, std::move(name), std::move(open));
}

void unregister_device(const char* path) {
  std::string name = device_name(path);
  if (g_library != nullptr) g_library->devices.erase(name);
}

int efs_configure(int fd, uint32_t item, uint32_t value) {
  return with_caller_device(fd, [&](DeviceFile& device) { return device.configure(item, value); });
}

int efs_query(int fd, uint32_t item, uint32_t* value) {
  return with_caller_device(fd, [&](DeviceFile& device) { return device.query(item, value); });
}

namespace detail {

void register_builtin_devices(Library* library, const KernelConfig& config) {
  add_device(library, "/null", [](int) { return std::make_shared<NullDevice>(); });
  // A load module of a box has the box's console, served by the terminal
  // server of its card; the appliance's own kernel (module slot 0) and a
  // kernel of its own have the Linux process's.
  bool box_module = config.hub_fd >= 0 && config.module_slot != 0;
  add_device(library, "/tty",
             box_module ? served_terminal(term::kServerName, "/tty") : console_device(STDIN_FILENO, STDOUT_FILENO));
}

}  // namespace detail

}  // namespace ose
