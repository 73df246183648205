/* Symbol export for the public C interface of libsparrowbinder. */
#ifndef JPM_EXPORT_H
#define JPM_EXPORT_H

#if defined(JPM_BUILDING_LIBRARY) && defined(__GNUC__)
#define JPM_EXPORT __attribute__((visibility("default")))
#else
#define JPM_EXPORT
#endif

#ifdef __cplusplus
#define JPM_EXTERN_C_BEGIN extern "C" {
#define JPM_EXTERN_C_END }
#else
#define JPM_EXTERN_C_BEGIN
#define JPM_EXTERN_C_END
#endif

#endif
