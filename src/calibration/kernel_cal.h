// Hand-off of the calibration record to the kernel touch driver via sysfs.
#pragma once

#include "calibration/touch_cal.h"

constexpr const char *I2C_DEVICES_DIR = "/sys/bus/i2c/devices";
