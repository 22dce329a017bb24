/* Harbour Lights board: logon, menus and mail. */
#include <stdio.h>
#include "board.h"

extern char *get_stringx(int file_no, int text_no);

static void show(const char *text) { fputs(text, stdout); }

void logon_banner(void)
{
    show(get_stringx(0,1));            /* board name, main string file */
    show(get_stringx(4,1));            /* welcome from the mods file */
    show(get_stringx(4, 2));           /* blank after the comma is fine */
}

int ask_password(struct user *u)
{
    int tries;
    for (tries = 0; tries < 3; tries++) {
        show(get_stringx(4,3));
        if (check_password(u))
            return 1;
        show(get_stringx(4,4));
    }
    show(get_stringx(4,15));           /* goodbye text was never written */
    return 0;
}

void main_menu(struct user *u)
{
    show(get_stringx(4,5));
    show(get_stringx(4,6));
    if (u->level > 50)
        show(get_stringx(4,7));        /* sysop line */
    show(get_stringx( 4,7));           /* not a call on file 4 as written */
    show(get_stringx(2,7));            /* another file number */
}

void read_mail(struct user *u)
{
    int n = count_mail(u);
    if (n == 0)
        show(get_stringx(4,8));
    else
        printf(get_stringx(4,9), n);   /* record 9 is empty */
    show(get_stringx(4,10) + skip_x());
}

void page_sysop(void)
{
    show(get_stringx(4,11));
    show(get_stringx(4,5));            /* the menu prompt again */
    show(get_stringx(4,));             /* no number */
}

void logoff(struct user *u)
{
    save_user(u);
    show(get_stringx(4,12));
    show(get_stringx(4,1));
}
