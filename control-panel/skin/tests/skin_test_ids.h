/*
 * Defines one integer identifier as a macro, a form that C++ and resource scripts can both read.
 */
#pragma once

#define IDD_SKIN_TEST_POPUP 201
