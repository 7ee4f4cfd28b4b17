#include "UsbAudioDevice.h"
#include <gtest/gtest.h>
