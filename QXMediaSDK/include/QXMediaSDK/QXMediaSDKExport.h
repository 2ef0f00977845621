/* Export macro of the QXMediaSDK shared library.
 *
 * Everything the library does not mark with QXM_API stays inside it: the library is built with hidden
 * symbols by default. On Windows QXM_API exports from the DLL while the library is built
 * (QXMEDIASDK_EXPORTS defined) and imports into a client otherwise; elsewhere it gives the declaration
 * default visibility. */
#ifndef QXMEDIASDK_EXPORT_H
#define QXMEDIASDK_EXPORT_H

#if defined(_WIN32)
#if defined(QXMEDIASDK_EXPORTS)
#define QXM_API __declspec(dllexport)
#else
#define QXM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QXM_API __attribute__((visibility("default")))
#else
#define QXM_API
#endif

#endif /* QXMEDIASDK_EXPORT_H */
