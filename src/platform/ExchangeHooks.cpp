/*
 * Holds the one global hooks record; while its functions stay empty, every exchange is a no-op.
 */
#include "platform/ExchangeHooks.h"

ExchangeHooks g_exchange;
