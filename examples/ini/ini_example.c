/*
 * ini_example.c - the library's INI reader and the configuration variables
 * of the GUID map file.
 *
 *   ini_example SETTINGS_FILE
 *
 * Loads SETTINGS_FILE (settings.ini beside this file) into a dictionary and
 * queries it, then reads two configuration variables from the "[Variables]"
 * section of /etc/uefi_guid_map (uefi_guid_map beside this file shows one).
 * Exits 0 when the file could be loaded.
 */
#include <tamblirox.h>

#include <stdio.h>
#include <stdlib.h>

static void show_file(const char *path) {
    dictionary *ini = quor_iniparser_load(path); /* null, with a message, on failure */
    int32_t i;

    if (ini == NULL) {
        exit(1);
    }
    printf("The file has %d sections:", quor_iniparser_getnsec(ini));
    for (i = 0; i < quor_iniparser_getnsec(ini); i++) {
        printf(" [%s]", quor_iniparser_getsecname(ini, i));
    }
    printf("\n");

    /* Keys are "section:key". Texts belong to the dictionary: copy one that
     * must outlive it. Numbers use the C library's rules (base 0 for ints). */
    printf("network:host    = %s\n", quor_iniparser_getstring(ini, "network:host", "localhost"));
    printf("network:port    = %d\n", quor_iniparser_getint(ini, "network:port", 80));
    printf("network:dhcp    = %d\n", quor_iniparser_getboolean(ini, "network:dhcp", 0));
    printf("network:mtu     = %d (absent: the default)\n",
           quor_iniparser_getint(ini, "network:mtu", 1500));
    printf("fan:threshold   = %.1f\n", quor_iniparser_getdouble(ini, "fan:threshold", 50.0));
    printf("fan:curve       = %s\n", quor_iniparser_getstring(ini, "fan:curve", ""));
    printf("fan:curve found = %d, Fan:curve found = %d (letter case counts)\n",
           quor_iniparser_find_entry(ini, "fan:curve"),
           quor_iniparser_find_entry(ini, "Fan:curve"));
    quor_iniparser_freedict(ini);
}

static void show_variables(void) {
    static const char kDefaultMode[] = "auto";
    char *mode = getIniString("FanMode", kDefaultMode);
    char *missing = getIniString("NoSuchVariable", kDefaultMode);

    /* A found value is a new copy; an absent one is the default itself. */
    printf("FanMode         = %s (%s)\n", mode,
           mode == kDefaultMode ? "the default" : "from the file");
    printf("NoSuchVariable  = %s (%s)\n", missing,
           missing == kDefaultMode ? "the default" : "from the file");
    if (mode != kDefaultMode) {
        free(mode);
    }
    if (missing != kDefaultMode) {
        free(missing);
    }
    printf("Retries         = %u\n", getIniU32("Retries", 3, 0));
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: ini_example SETTINGS_FILE\n");
        return 2;
    }
    show_file(argv[1]);
    printf("\nConfiguration variables of /etc/uefi_guid_map:\n");
    show_variables();
    return 0;
}
