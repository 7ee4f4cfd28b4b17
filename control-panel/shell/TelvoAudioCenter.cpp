// The program's one application object.
#include "VeltraneApp.h"

CVeltraneApp theApp;
