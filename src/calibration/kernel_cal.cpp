#include "calibration/kernel_cal.h"
