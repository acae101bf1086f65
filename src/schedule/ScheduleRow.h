#pragma once

// ScheduleRow lives with the other typed rows of the stores.
#include "data/StoreRows.h"
