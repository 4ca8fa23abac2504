#pragma once

// NOTEWARDEN_NONBLOCKING marks an operation of the real-time path inside processBlock
// [processing thread]: it allocates nothing, takes no lock and makes no system call. Under clang's RealtimeSanitizer
// (clang 20 and later, -fsanitize=realtime) it is [[clang::nonblocking]], so that every call made
// inside a marked operation is checked at run time and a blocking one is reported; everywhere else
// it is empty. Write it after the parameter list, before `override`:
//
//     void processBlock(int32_t count, const PluginEvent* events) NOTEWARDEN_NONBLOCKING override;
#if defined(__clang__) && defined(__has_feature)
#if __clang_major__ >= 20 && __has_feature(realtime_sanitizer)
#define NOTEWARDEN_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef NOTEWARDEN_NONBLOCKING
#define NOTEWARDEN_NONBLOCKING
#endif
