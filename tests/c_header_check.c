/* Includes only the public header, compiled as strict C99. Every call on an
 * unbound or impossible file number must give its "nothing" result. */
#include <vordax/string_store.h>

int main(void)
{
    int bad = 0;
    const char* text = fetch_string(VORDAX_MAX_STRING_FILES, 1);
    bad |= text == 0 || text[0] != '\0';
    bad |= open_string_file(-1, 0, "X.STR", 0) != -1;
    bad |= open_string_file(3, "no such dir", "NO.STR", 0) != -1;
    text = fetch_string(3, 1);
    bad |= text[0] != '\0';
    bad |= fetch_main_string(1)[0] != '\0';
    bad |= pick_random_string(5)[0] != '\0';
    bad |= string_count(9) != 0;
    bad |= string_count(3) != 0;
    bad |= cache_hit_rate() != 0;
    store_string(7, 1, "ignored");
    close_string_files();
    return bad;
}
