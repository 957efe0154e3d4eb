// The client module of the box test, a management application: the process
// "client" greets the broker, tries a stop it may not give, and runs each
// row operation once through the broker; then it reads the row "keep" every
// 50 ms and writes each change of result or broker. Every line goes to
// /ftl0/client.log.

#include <cstdio>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_tables_tables.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "cairn/smdb/smdb_row.h"

namespace {

using cairn::sig_iterator;

void log(const std::string& line) {
  int fd = ose::open("/ftl0/client.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  const std::string text = line + "\n";
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// One operation on the row `name` (with `size` when given): the result,
// and the row's name and size when it was read.
std::string operate(const char* what, const char* name, const char* size = nullptr) {
  sig_iterator it(cairn::test::smdb_table__brokerTestRows, nullptr);
  it.row().fromString(0, name);
  if (size) it.row().fromString(1, size);
  const std::string op = what;
  if (op == "get")
    it.get();
  else if (op == "next")
    it.next();
  else if (op == "create")
    it.create();
  else if (op == "modify")
    it.modify();
  else
    it.remove();
  std::string line = op + " " + std::to_string(it.result());
  if ((op == "get" || op == "next") && it.result() == cairn::CAIRN_SUCCESS)
    line += " " + it.row().toString(0) + " " + it.row().toString(1);
  return line;
}

void client_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("greeted " + hex(cairn::broker_pid));
  // The owner registers in its own time.
  for (std::string seen, line; (line = operate("get", "keep")) != "get 0 keep 7"; seen = line) {
    if (line != seen) log("waiting: " + line);
    ose::delay(50);
  }

  const ose::PROCESS broker = cairn::broker_pid;
  ose::SIGNAL* stop = ose::alloc(4, cairn::CAIRN_STOP);
  ose::send(&stop, broker);
  const std::string after = operate("get", "keep");
  log(after == "get 0 keep 7" && cairn::broker_pid == broker ? "stop refused" : "stopped: " + after);

  struct Step {
    const char* op;
    const char* name;
    const char* size;
  };
  const Step steps[] = {{"create", "a", "1"},  {"get", "a", nullptr},    {"modify", "a", "2"},
                        {"next", "", nullptr}, {"delete", "a", nullptr}, {"get", "a", nullptr}};
  for (const Step& step : steps) log(operate(step.op, step.name, step.size));
  log("ids local " + std::to_string(cairn::test::smdb_table__brokerTestRows.id()) + " broker " +
      std::to_string(cairn::test::smdb_table__brokerTestRows.signalId()));

  std::string last;
  const ose::SIGSELECT ended[] = {1, cairn::CAIRN_ATTACH_SIG};
  for (;;) {
    const std::string line = operate("get", "keep") + " broker " + hex(cairn::broker_pid);
    if (line != last) log(line);
    last = line;
    // The broker's end, seen outside a request: greet the next one.
    ose::SIGNAL* sig = ose::receive_w_tmo(50, ended);
    if (!sig) continue;
    if (ose::sender(&sig) == cairn::broker_pid) cairn::hunt_broker();
    ose::free_buf(&sig);
  }
}

}  // namespace

VAZI_POCDEF(client_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "client", "1.0", 0, client_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
