/* The plugin description, byte for byte, in a section of its own named GMPXML. The section is not
   loaded into memory: a host reads it from the module file without running any of its code. */
    .section GMPXML,"",@progbits
    .incbin "Notewarden.xml"
    .section .note.GNU-stack,"",@progbits
