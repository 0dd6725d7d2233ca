// placeholder
#include "notebook/image_codec.h"
