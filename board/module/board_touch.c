// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for a board's kernel touch driver, for the emulated-board tests.
 *
 * It binds to an I2C device through the device tree, or by the name
 * "board-touch" where a board has no device tree node for it (a device made
 * through the bus's new_device file), and owns one
 * write-only sysfs attribute, "calibration", that takes a line of eight
 * integers from 0 to 4095 and logs them.  Anything else is refused with
 * EINVAL, and so is every line when the module is loaded with
 * refuse_all=1.  It never talks to the device: binding is all it needs.
 */
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mod_devicetable.h>
#include <linux/string.h>

#define CAL_VALUES 8
#define CAL_MAX 4095

static bool refuse_all;
module_param(refuse_all, bool, 0444);
MODULE_PARM_DESC(refuse_all, "refuse every calibration line with EINVAL");

/* Parses exactly eight decimal integers in 0..4095, blank-separated, with an optional final newline. */
static int parse_calibration(const char *buf, size_t count, int values[CAL_VALUES])
{
	char line[128];
	char *cursor;
	char *field;
	int n = 0;

	if (count == 0 || count >= sizeof(line))
		return -EINVAL;
	memcpy(line, buf, count);
	line[count] = '\0';
	if (line[count - 1] == '\n')
		line[count - 1] = '\0';
	if (strchr(line, '\n'))
		return -EINVAL;

	cursor = line;
	while ((field = strsep(&cursor, " ")) != NULL) {
		int value;

		if (n == CAL_VALUES || kstrtoint(field, 10, &value) != 0)
			return -EINVAL;
		if (value < 0 || value > CAL_MAX)
			return -EINVAL;
		values[n++] = value;
	}
	return n == CAL_VALUES ? 0 : -EINVAL;
}

static ssize_t calibration_store(struct device *dev, struct device_attribute *attr,
				 const char *buf, size_t count)
{
	int v[CAL_VALUES];
	int err;

	if (refuse_all) {
		dev_info(dev, "calibration refused (refuse_all)\n");
		return -EINVAL;
	}
	err = parse_calibration(buf, count, v);
	if (err) {
		dev_info(dev, "calibration refused (malformed line)\n");
		return err;
	}
	dev_info(dev, "calibration %d %d %d %d %d %d %d %d\n",
		 v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
	return count;
}
static DEVICE_ATTR_WO(calibration);

static int board_touch_probe(struct i2c_client *client)
{
	int err = device_create_file(&client->dev, &dev_attr_calibration);

	if (err)
		return err;
	dev_info(&client->dev, "bound at 0x%02x\n", client->addr);
	return 0;
}

static void board_touch_remove(struct i2c_client *client)
{
	device_remove_file(&client->dev, &dev_attr_calibration);
}

/* No MODULE_DEVICE_TABLE: the module is loaded by hand, never by alias. */
static const struct of_device_id board_touch_of_match[] = {
	{ .compatible = "touchcal,board-touch" },
	{ }
};

static const struct i2c_device_id board_touch_id[] = {
	{ "board-touch", 0 },
	{ }
};

static struct i2c_driver board_touch_driver = {
	.driver = {
		.name = "board_touch",
		.of_match_table = board_touch_of_match,
	},
	.id_table = board_touch_id,
	.probe_new = board_touch_probe,
	.remove = board_touch_remove,
};
module_i2c_driver(board_touch_driver);

MODULE_DESCRIPTION("Calibration attribute stand-in for emulated-board tests");
MODULE_LICENSE("GPL");
