// bedrock with the socket stand-in (ntp_bedrock.h).

#include "ntp_bedrock.h"

#include <cstdint>
#include <cstdlib>

#include "kslsock_standin.h"
#include "loadmod/heap_service.h"
#include "loadmod/vazi/vazi.h"

void ntp_bedrock_main(int argc, char** argv) {
  loadmod::init_system_kos_heap();
  const char* port = std::getenv("NTP_TEST_SERVER_PORT");
  // A variable whose text is no number makes atoi return 0, and that port 0 is passed on; 123
  // stands in when it is absent.
  kosInetApi::test::kslsock_map_port(123, 0, port ? uint16_t(std::atoi(port)) : 123);
  kosInetApi::test::start_kslsock();
  loadmod::main(argc, argv);
}
