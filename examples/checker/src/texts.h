/* Text numbers of the board's two string files. */
#ifndef TEXTS_H
#define TEXTS_H

/* File 0: the board's own texts. */
#define BOARD_NAME 1
#define BOARD_NODE 2

/* File 4: the mods. */
#define MSG_WELCOME 1
#define MSG_GOODBYE (MSG_WELCOME + 11)

enum menu_texts { MENU_MAIL = 5, MENU_PAGE, MENU_SYSOP };

#endif
