// What the service library shows the host besides the wias functions: the
// item, context and property classes. Everything else stays inside.
#pragma once

#define QV_WIASERVC_API __attribute__((visibility("default")))
