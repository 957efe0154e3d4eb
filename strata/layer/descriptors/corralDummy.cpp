// The virtual-services layer runs in the corral load module; in strata its
// type's descriptor names this entry, which returns at once. It is weak, so
// that the corral load module, which links the same descriptors, takes its
// own process entry in its place.

namespace strata {

[[gnu::weak]] void corral_main(int, char**) {}

}  // namespace strata
