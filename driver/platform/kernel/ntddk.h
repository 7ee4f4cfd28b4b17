// The kernel half of the platform layer: everything driver code includes.
#pragma once

#include "dbg_print.h"
#include "ex_callback.h"
#include "ex_pool.h"
#include "ke_context.h"
#include "ke_dispatcher.h"
#include "ke_fpu.h"
#include "ke_spinlock.h"
#include "ke_timer.h"
#include "nt_status.h"
#include "nt_types.h"
#include "ob_object.h"
#include "ps_thread.h"
#include "rtl_format.h"
#include "rtl_string.h"
#include "rtl_version.h"
