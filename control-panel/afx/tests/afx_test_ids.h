/*
 * Defines resource numbers; the dialog tests pass two as template ids.
 */
#pragma once

#define IDD_TEST_MAIN 102
#define IDD_TEST_POPUP 201
#define IDS_TEST_PROMPT 300
