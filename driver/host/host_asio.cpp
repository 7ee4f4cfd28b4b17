#include "host_asio.h"
