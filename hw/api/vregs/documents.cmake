# The documents of the common register unit common_spec_class: the message
# codes with their attribute table, the message records (those of the
# data-flow traffic are the unit dfa_spec_class's, vregs/dfa.xml), the frames'
# headers, the blocks several chips carry, the bus words, and the command
# processor's registers (which name the command codes and carry the blocks)
# with its address map. Included where the unit's classes are generated
# (hw/api) and where its map is (duza/system).
set(C14_COMMON_VREGS_DOCUMENTS)
foreach(doc codes handles create objects streams sessions memory frames blocks bus cmp macros)
  list(APPEND C14_COMMON_VREGS_DOCUMENTS ${CMAKE_CURRENT_LIST_DIR}/${doc}.xml)
endforeach()
