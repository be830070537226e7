// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for a board's I2C bus and touch controller, for the emulated
 * 64-bit board, whose machine models no I2C controller that Linux drives.
 *
 * It registers numbered adapter 1, so the kernel's own i2c-dev offers
 * /dev/i2c-1 and the I2C core applies its own rules to it (an address a
 * bound driver owns cannot be selected).  The controller at 0x26 answers
 * each plain read with the next bytes of a script loaded as firmware,
 * wrapping at its end, as the EEPROM that plays the controller on the
 * 32-bit board does.  Writes to it are taken and ignored; no other address
 * answers.
 *
 * Its reads take no bus time, so a test cannot stop the reader in time
 * from outside: with hold_at=N the Nth read waits until hold_at changes,
 * and the screen holds still while the test captures it.
 */
#include <linux/delay.h>
#include <linux/firmware.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/sched/signal.h>

#define BUS_NUMBER 1
#define CONTROLLER_ADDR 0x26

static char *script = "board-touch-script.bin";
module_param(script, charp, 0444);
MODULE_PARM_DESC(script, "firmware file holding the controller's answers back to back");

static unsigned int hold_at;
module_param(hold_at, uint, 0644);
MODULE_PARM_DESC(hold_at, "hold the controller's read number N until this changes (0: never)");

static const struct firmware *answers;
static size_t position;
static unsigned int reads;

/* The I2C core holds the bus lock around each call, so the counters need no lock of their own. */
static int board_bus_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	int i;

	for (i = 0; i < num; i++) {
		struct i2c_msg *msg = &msgs[i];
		u16 n;

		if (msg->addr != CONTROLLER_ADDR || (msg->flags & I2C_M_TEN))
			return -ENXIO;
		if (!(msg->flags & I2C_M_RD))
			continue;
		reads++;
		while (reads == READ_ONCE(hold_at) && !fatal_signal_pending(current))
			msleep(5);
		for (n = 0; n < msg->len; n++) {
			msg->buf[n] = answers->data[position];
			position = (position + 1) % answers->size;
		}
	}
	return num;
}

static u32 board_bus_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm board_bus_algorithm = {
	.master_xfer = board_bus_xfer,
	.functionality = board_bus_functionality,
};

static struct i2c_adapter board_bus_adapter = {
	.owner = THIS_MODULE,
	.algo = &board_bus_algorithm,
	.nr = BUS_NUMBER,
	.name = "board_bus",
};

static int __init board_bus_init(void)
{
	int err = i2c_add_numbered_adapter(&board_bus_adapter);

	if (err)
		return err;
	/* Nothing can read the bus before this function returns. */
	err = request_firmware(&answers, script, &board_bus_adapter.dev);
	if (!err && answers->size == 0) {
		release_firmware(answers);
		err = -EINVAL;
	}
	if (err) {
		dev_err(&board_bus_adapter.dev, "no controller script %s (%d)\n", script, err);
		i2c_del_adapter(&board_bus_adapter);
		return err;
	}
	dev_info(&board_bus_adapter.dev, "controller at 0x%02x with %zu bytes of answers\n",
		 CONTROLLER_ADDR, answers->size);
	return 0;
}

static void __exit board_bus_exit(void)
{
	i2c_del_adapter(&board_bus_adapter);
	release_firmware(answers);
}

module_init(board_bus_init);
module_exit(board_bus_exit);

MODULE_DESCRIPTION("I2C bus 1 with a scripted touch controller for emulated-board tests");
MODULE_LICENSE("GPL");
