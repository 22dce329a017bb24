#include <stdio.h>

#include "texts.h"

extern const char *get_stringx(int file_no, int text_no);
/* The menu's own wrapper: text N of file 4. */
extern void show_menu(int text_no);
extern const char *node_name(void);

static const int tips[] = {20, 21, 22, 23};

void greet(const char *name, int node)
{
    printf(get_stringx(0, BOARD_NAME));
    printf(get_stringx(0, BOARD_NODE), node);
    printf(get_stringx(4, MSG_WELCOME), name);
    show_menu(MENU_MAIL);
    show_menu(MENU_PAGE);
    show_menu(MENU_SYSOP);
    show_menu(MENU_SYSOP + 10);
}

void tip_of_the_day(int day)
{
    /* strtool: uses 4:20..23 */
    puts(get_stringx(4, tips[day % 4]));
}

void goodbye(void)
{
    printf(get_stringx(4, MSG_GOODBYE), node_name());
    /* The farewell poem comes back with the next release. */
    puts(get_stringx(4, 30)); /* strtool: ignore missing-text */
}
