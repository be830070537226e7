// Hand-off of the calibration record to the kernel touch driver via sysfs.
#pragma once

#include "calibration/touch_cal.h"

constexpr const char *I2C_DEVICES_DIR = "/sys/bus/i2c/devices";
constexpr unsigned SYSFS_PATH_MAX = 4096;

// Offers the record to the `calibration` attribute of each I2C device in
// directory order until one takes it. Returns 1 when an attribute accepted
// the line, 0 otherwise; then *refusal_errno holds the error of the last
// attribute that refused it, or 0 when none existed.
int apply_kernel_calibration(const touch_cal *cal, int *refusal_errno);

// The same over another devices folder laid out like the sysfs one.
int apply_kernel_calibration_in(const char *devices_dir, const touch_cal *cal, int *refusal_errno);

// The hand-off phase: applies the record and prints the outcome.
void hand_off_calibration(const touch_cal *cal);
