// kovra-ridez-frames: decodes the first frame of one video for the program,
// which starts it with its limits on memory and processor time and ends it
// at the read's deadline or stop (render/frame_child.hpp).
#include "render/frame_child.hpp"

int main(int argc, char** argv) {
    return ridez_desktop::render::serve_still(argc, argv);
}
