// The virtual-services layer runs in the corral load module; in strata its
// type's descriptor names this entry, which returns at once.

namespace strata {

void corral_main(int, char**) {}

}  // namespace strata
