// What the service library shows the host besides the wias functions: the
// item, context and property classes. Everything else stays inside.
#pragma once

#ifdef _WIN32
#ifdef QV_BUILDING_WIASERVC
#define QV_WIASERVC_API __declspec(dllexport)
#else
#define QV_WIASERVC_API __declspec(dllimport)
#endif
#else
#define QV_WIASERVC_API __attribute__((visibility("default")))
#endif
