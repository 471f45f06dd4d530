#pragma once

// The command-line helpers of the console programs live in apps/common.
#include "../common/CommandLineValues.h"
