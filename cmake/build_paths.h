// Paths of this build tree that a program or test finds its siblings and the
// checkout by. Each is defined in the small file that pelodrix_build_paths()
// writes for the target that needs it; the other sources stay free of them,
// so the compiler cache serves a second clone of the same commit.
#pragma once

namespace build_paths {
extern const char source_dir[];  // the checkout
extern const char binary_dir[];  // the build tree
extern const char sim[];         // quorvatin-sim
extern const char cli[];         // pelodrix-cli
extern const char lab[];         // pelodrix-lab
extern const char recv_floor[];  // bench_recv_floor
}  // namespace build_paths
