// The fibers' context switch on x86-64 (System V ABI).
//
// A context that is not running keeps this frame at its saved stack
// pointer (the ABI's callee-saved state, and where it goes on):
//    0  MXCSR (4 bytes), x87 control word (2 bytes)
//    8  r12, r13, r14, r15, rbx, rbp
//   56  its continuation: what it runs first when resumed
//   64  the return address of its call of ose_fiber_switch
//
// Resuming calls the continuation on the resumed stack, then goes on at the
// return address through an indirect jump, never `ret`: the processor's
// return stack holds the calls of the context that left, so a `ret` there,
// like the first return of a call that switched and then returns, would be
// mispredicted at every switch.

#if defined(__x86_64__) && defined(__ELF__)

        .text

// void* ose_fiber_switch(void** save, void* to, void* arg, void* (*resume)(void*))
        .globl  ose_fiber_switch
        .hidden ose_fiber_switch
        .type   ose_fiber_switch, @function
        .p2align 4
ose_fiber_switch:
        .cfi_startproc
        pushq   %rcx
        .cfi_adjust_cfa_offset 8
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbx, 0
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r15, 0
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r14, 0
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r13, 0
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r12, 0
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        movq    %rsp, (%rdi)

        // The resumed context's frame has the same layout: the unwind
        // rules above describe it as well.
        movq    %rsi, %rsp
        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        movq    8(%rsp), %r12
        movq    16(%rsp), %r13
        movq    24(%rsp), %r14
        movq    32(%rsp), %r15
        movq    40(%rsp), %rbx
        movq    48(%rsp), %rbp
        addq    $56, %rsp
        .cfi_def_cfa_offset 16
        .cfi_restore %rbp
        .cfi_restore %rbx
        .cfi_restore %r15
        .cfi_restore %r14
        .cfi_restore %r13
        .cfi_restore %r12
        movq    %rdx, %rdi
        callq   *(%rsp)
        addq    $8, %rsp
        .cfi_def_cfa_offset 8
        popq    %rcx
        .cfi_adjust_cfa_offset -8
        .cfi_register %rip, %rcx
        jmpq    *%rcx
        .cfi_endproc
        .size   ose_fiber_switch, . - ose_fiber_switch

// void* ose_fiber_make(void* top, size_t usable)
        .globl  ose_fiber_make
        .hidden ose_fiber_make
        .type   ose_fiber_make, @function
        .p2align 4
ose_fiber_make:
        .cfi_startproc
        andq    $-16, %rdi
        leaq    -72(%rdi), %rax
        stmxcsr (%rax)
        fnstcw  4(%rax)
        xorl    %ecx, %ecx
        movq    %rcx, 8(%rax)
        movq    %rcx, 16(%rax)
        movq    %rcx, 24(%rax)
        movq    %rcx, 32(%rax)
        movq    %rcx, 40(%rax)
        movq    %rcx, 48(%rax)
        leaq    ose_fiber_entry(%rip), %rdx
        movq    %rdx, 56(%rax)
        movq    %rcx, 64(%rax)  // no return address: unwinding stops here
        ret
        .cfi_endproc
        .size   ose_fiber_make, . - ose_fiber_make

#endif

        .section .note.GNU-stack, "", @progbits
