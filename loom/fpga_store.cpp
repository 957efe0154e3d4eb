// The image store in the module's load image: the section "fpga" holds the
// file tools/fpgastore laid (FPGA_STORE_FILE), and fpga_hole names its first
// byte. (The compiler cache does not keep an object that includes a file
// this way, so a new store is always assembled.)

#include "loom/loom_store.h"

#ifndef FPGA_STORE_FILE
#error "FPGA_STORE_FILE names the store the build laid"
#endif

#define LOOM_TEXT(x) #x
#define LOOM_STRING(x) LOOM_TEXT(x)

asm(".pushsection fpga, \"a\"\n"
    ".globl fpga_hole\n"
    ".type fpga_hole, @object\n"
    ".size fpga_hole, " LOOM_STRING(LOOM_STORE_BYTES) "\n"
    "fpga_hole:\n"
    ".incbin \"" FPGA_STORE_FILE "\"\n"
    ".popsection\n");

static_assert(LOOM_STORE_BYTES == loom::kStoreBytes, "the section is the store's size");
