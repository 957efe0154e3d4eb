// What the schema-file service's server and client keep for the load module.
#pragma once

namespace loadmod {

// Forgets every descriptor of the module's client table.
void ktc_forget_client_descriptors();

}  // namespace loadmod
