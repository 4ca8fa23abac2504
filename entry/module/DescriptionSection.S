/* The plugin description, byte for byte, in a section of its own named GMPXML. The section is not
   loaded into memory: a host reads it from the module file without running any of its code.
   OVM_DESCRIPTION is the description file's path as a quoted string; ovm_add_module defines it. */
    .section GMPXML,"",@progbits
    .incbin OVM_DESCRIPTION
    .section .note.GNU-stack,"",@progbits
