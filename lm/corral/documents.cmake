# corral's schema documents at their addresses in the module, in the order
# the module offers them: the module and the test builds of it carry the
# same list.
set(CORRAL_DOCUMENTS
  268566528 ${PROJECT_SOURCE_DIR}/strata/corral/schema/host.ktc
  268570624 ${PROJECT_SOURCE_DIR}/strata/corral/schema/realSvc.ktc
  268574720 ${PROJECT_SOURCE_DIR}/strata/corral/schema/svcGrp.ktc
  268578816 ${PROJECT_SOURCE_DIR}/strata/corral/schema/virtSvc.ktc
  268582912 ${PROJECT_SOURCE_DIR}/strata/corral/schema/reqPolicy.ktc
  268587008 ${PROJECT_SOURCE_DIR}/strata/corral/schema/reqTransform.ktc
  268591104 ${PROJECT_SOURCE_DIR}/strata/corral/schema/respPolicy.ktc
  268595200 ${PROJECT_SOURCE_DIR}/strata/corral/schema/respTransform.ktc
  268599296 ${PROJECT_SOURCE_DIR}/strata/corral/schema/op.ktc
  268603392 ${PROJECT_SOURCE_DIR}/strata/corral/schema/staticNat.ktc
  268607488 ${PROJECT_SOURCE_DIR}/strata/corral/schema/proxyIP.ktc
  268611584 ${PROJECT_SOURCE_DIR}/strata/corral/schema/dynNat.ktc
  268615680 ${PROJECT_SOURCE_DIR}/strata/corral/schema/objectPolicy.ktc)
# The documents alone, in the same order.
set(CORRAL_DOCUMENT_FILES ${CORRAL_DOCUMENTS})
list(FILTER CORRAL_DOCUMENT_FILES EXCLUDE REGEX "^[0-9]+$")
