// Stands between the library and the storage service stand-in's mount
// call in this test program, so that a test can have the service answer a
// root that names no usable directory (empty, or relative).
#pragma once

namespace tbx::test {

// From now on mounts answer a copy of root (null: the stand-in answers).
void answer_mounts_with(const char *root);

} // namespace tbx::test
