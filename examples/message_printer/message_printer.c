/* A board's message printer: binds the main string file and the mods file,
 * prints a few texts by number, one picked at random, and how often the main
 * file's cache answered.
 *   message_printer DIR      (DIR holds MAIN.STR and MODS.STR)
 */
#include <stdio.h>
#include <string.h>

#include <vordax/string_store.h>

#define MAIN_FILE 0
#define MODS_FILE 4

static void show(const char* what, int rec_no, const char* text)
{
    /* The text is valid only until the next store call: print it now. */
    if (text[0] == '\0')
        printf("%s %d: (no text)\n", what, rec_no);
    else
        printf("%s %d: %s\n", what, rec_no, text);
}

int main(int argc, char** argv)
{
    static const int16_t board_texts[] = {1, 2, 3, 1, 2, 1};
    static const int16_t mods_texts[] = {1, 5, 9, 12, 15};
    char kept[256];
    size_t k;

    if (argc != 2) {
        fprintf(stderr, "usage: message_printer DIR\n");
        return 2;
    }
    if (open_string_file(MAIN_FILE, argv[1], "MAIN.STR", 0) != 0 ||
        open_string_file(MODS_FILE, argv[1], "MODS.STR", 0) != 0) {
        fprintf(stderr, "message_printer: cannot open MAIN.STR and MODS.STR in %s\n", argv[1]);
        return 1;
    }
    printf("main file: %d texts, mods file: %d texts\n", string_count(MAIN_FILE), string_count(MODS_FILE));

    for (k = 0; k < sizeof board_texts / sizeof board_texts[0]; ++k)
        show("main", board_texts[k], fetch_main_string(board_texts[k]));
    for (k = 0; k < sizeof mods_texts / sizeof mods_texts[0]; ++k)
        show("mods", mods_texts[k], fetch_string(MODS_FILE, mods_texts[k]));

    /* A text kept past the next call must be copied. */
    strncpy(kept, pick_random_string(MODS_FILE), sizeof kept - 1);
    kept[sizeof kept - 1] = '\0';
    printf("random mods text: %s\n", kept[0] ? kept : "(no text)");

    printf("main file cache hit rate: %d%%\n", cache_hit_rate());
    close_string_files();
    return 0;
}
