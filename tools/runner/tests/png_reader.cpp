// The PNG decoder the tests read sheets back with (third-party code: built
// without warnings).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
