#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// libjpeg reports a fatal error by calling error_exit, which must not return. Ours jumps back to
// the setjmp of the frame that started the codec; that frame holds only plain data, so leaving
// it that way is safe. Warnings are not printed: a damaged picture is reported as a failure.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;

    // Installs this manager; the caller then does `if (setjmp(errors.jump)) { ...failure... }`
    // in its own frame (setjmp cannot be wrapped in a function that returns before the jump).
    jpeg_error_mgr* attach() {
        jpeg_error_mgr* manager = jpeg_std_error(&pub);
        pub.error_exit = onError;
        pub.output_message = onOutputMessage;
        return manager;
    }

private:
    [[noreturn]] static void onError(j_common_ptr info) {
        std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
    }
    static void onOutputMessage(j_common_ptr) {}
};
