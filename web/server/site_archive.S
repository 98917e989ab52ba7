// The packed web site, embedded as read-only data. BRELVOX_SITE_ARCHIVE is
// the quoted path of the archive; the build assembles this file again when
// the archive changes.
#ifndef BRELVOX_SITE_ARCHIVE
#error "BRELVOX_SITE_ARCHIVE names the archive to embed"
#endif

        .section .rodata.brelvox_site_archive, "a", @progbits
        .balign 16
        .globl brelvox_site_archive_begin
        .hidden brelvox_site_archive_begin
        .type brelvox_site_archive_begin, @object
brelvox_site_archive_begin:
        .incbin BRELVOX_SITE_ARCHIVE
        .size brelvox_site_archive_begin, . - brelvox_site_archive_begin
        .globl brelvox_site_archive_end
        .hidden brelvox_site_archive_end
        .type brelvox_site_archive_end, @object
brelvox_site_archive_end:
        .byte 0
        .size brelvox_site_archive_end, 1

        .section .note.GNU-stack, "", @progbits
