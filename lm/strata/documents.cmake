# strata's schema documents at their addresses in the module: the module and
# the test builds of it carry the same list.
set(STRATA_DOCUMENTS
  268566528 ${PROJECT_SOURCE_DIR}/strata/layer/schema/ifTable.ktc
  268570624 ${PROJECT_SOURCE_DIR}/strata/layer/schema/ifStack.ktc
  268574720 ${PROJECT_SOURCE_DIR}/strata/eth/schema/ether.ktc
  268591104 ${PROJECT_SOURCE_DIR}/strata/ethLag/schema/ethLag.ktc
  268599296 ${PROJECT_SOURCE_DIR}/strata/vipr/schema/ip.ktc
  268603392 ${PROJECT_SOURCE_DIR}/strata/vlan/schema/vlan.ktc
  268607488 ${PROJECT_SOURCE_DIR}/strata/vlan/schema/stp.ktc
  268611584 ${PROJECT_SOURCE_DIR}/strata/vipr/schema/arp.ktc
  268615680 ${PROJECT_SOURCE_DIR}/strata/vipr/schema/icmp.ktc
  268619776 ${PROJECT_SOURCE_DIR}/strata/vipr/schema/acl.ktc
  268623872 ${PROJECT_SOURCE_DIR}/strata/vrrp/schema/vrrp.ktc
  268627968 ${PROJECT_SOURCE_DIR}/strata/sock/schema/tcpUdp.ktc
  268632064 ${PROJECT_SOURCE_DIR}/strata/vipr/schema/ping.ktc)
