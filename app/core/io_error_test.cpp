/*
 * Checks both ways of building an IoError: from a system number, which decides kind and text, and
 * from the program's own message, which comes back unchanged and without a number.
 */
#include "app/core/io_error.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(IoErrorText, SystemErrorsReadLikeTheSystemsDescription) {
    // The wording is the C library's and depends on the process's locale.
    EXPECT_EQ(IoError::from_os(ENOENT).to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError::from_os(ENOENT).kind(), IoErrorKind::NotFound);
    EXPECT_EQ(IoError::from_os(EACCES).to_string(), "Permission denied (os error 13)");
    EXPECT_EQ(IoError::from_os(EISDIR).kind(), IoErrorKind::IsADirectory);
    EXPECT_EQ(IoError::from_os(EINVAL).kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(IoError::from_os(ENOENT).os_error(), ENOENT);

    const auto own = IoError::with_message(IoErrorKind::InvalidInput, "bad id");
    EXPECT_EQ(own.to_string(), "bad id");
    EXPECT_EQ(own.kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(own.os_error(), std::nullopt);
}
