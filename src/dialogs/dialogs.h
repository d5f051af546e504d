// The about box and the settings dialogs opened at the first start.
#pragma once

void show_about();
void misc_conf();
void inc_conf();
void smtp_conf();
void pop_conf();
void imap_conf();
