// Signals that stand for Ctrl-Break (SIGINT) and for the end of the session (SIGTERM,
// SIGHUP, SIGPIPE). The handlers only set flags; the program looks at them where DOS would have
// let a break through: between sectors and while it waits for input.
#pragma once

// Installs the handlers; a blocked read of standard input is interrupted by them.
void install_signal_handlers();
// Puts the previous handlers back.
void restore_signal_handlers();

// True once after each SIGINT.
bool take_interrupt_request();
// True after SIGTERM, SIGHUP or SIGPIPE: the program should end now.
bool termination_requested();
// Forgets both (the tests run many programs in one process).
void clear_signal_requests();
