/* Compiled after one public header is force-included, so the unit is never empty. */
typedef int sb_header_probe;
