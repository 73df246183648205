/* The whole public C interface of libsparrowbinder. */
#ifndef SPARROWBINDER_H
#define SPARROWBINDER_H

#include "jp2_codec.h"
#include "jp2_compress.h"
#include "jp2_decompress.h"
#include "jp2_icc.h"
#include "jpm_codes.h"
#include "jpm_compress.h"
#include "jpm_document.h"
#include "jpm_pdf.h"
#include "jpm_resolution.h"

#endif
