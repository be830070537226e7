#include "calibration/touch_cal.h"
