// libjpeg reports a fault by calling error_exit, which must not return: the
// decoder and the encoder both jump back to the call that set the jump.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace ridez_desktop::render {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

inline void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace ridez_desktop::render
