#pragma once
// Threading facilities of the hub in one include: owned named threads with
// per-run stop tokens, manual-reset events, process exit and console lines.
#include "util/console.h"
#include "util/manual_reset_event.h"
#include "util/named_thread.h"
#include "util/process_exit.h"
#include "util/stop_token.h"
