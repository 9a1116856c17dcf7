/* A forwarding PKCS#11 module that injects configured faults (see README.md). */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

#define EXPORT __attribute__((visibility("default")))

/* Function list of the target module, filled in by C_GetFunctionList; every fault_ wrapper calls
   through it, so none may run before that call has succeeded. */
static CK_FUNCTION_LIST_PTR real;
/* Copy of the target's list with some entries replaced; callers receive its address, so it must
   keep static storage. */
static CK_FUNCTION_LIST wrapped;
/* Shared by the three find calls: FindObjectsInit sets it and FindObjects and FindObjectsFinal use
   it as their qualifier, so later calls are matched against the class of the most recent init. */
static const char* searchKind = "certificate";

/* Looks up `key` (or `key.qualifier`) in NORVO_PKCS11_FAULT; 1 and the value when present. */
static int setting(const char* key, const char* qualifier, unsigned long* value) {
    /* The config is comma-separated name=value entries, e.g. "C_Sign.length=5,slotCount=0"; the
       first entry named key or key.qualifier wins, and strtoul with base 0 also accepts hex such
       as 0x6. */
    const char* config = getenv("NORVO_PKCS11_FAULT");
    if (!config) return 0;
    char full[128];
    /* With a NULL qualifier this builds "key.", which is never compared because the qualified
       match requires a qualifier; names longer than 127 characters are truncated. */
    snprintf(full, sizeof full, "%s.%s", key, qualifier ? qualifier : "");
    const char* p = config;
    while (*p) {
        const char* end = strchr(p, ',');
        /* The last entry has no trailing comma, so its length runs to the end of the string. */
        size_t len = end ? (size_t)(end - p) : strlen(p);
        /* Entries without '=' are skipped rather than rejected. */
        const char* eq = memchr(p, '=', len);
        if (eq) {
            size_t nameLen = (size_t)(eq - p);
            /* Comparing lengths first stops prefix matches, so key "C_Sign" does not match an
               entry named "C_SignInit". */
            int plain = nameLen == strlen(key) && strncmp(p, key, nameLen) == 0;
            int qualified = qualifier && nameLen == strlen(full) && strncmp(p, full, nameLen) == 0;
            if (plain || qualified) {
                *value = strtoul(eq + 1, NULL, 0);
                return 1;
            }
        }
        /* An empty entry between two commas just advances to the next one. */
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

/* Appends one line per call to the file named by NORVO_PKCS11_FAULT_LOG, reopening it each time;
   output is silently dropped when the variable is unset or empty or the file cannot be opened. */
static void logCall(const char* format, ...) {
    const char* path = getenv("NORVO_PKCS11_FAULT_LOG");
    if (!path || !*path) return;
    char line[256];
    va_list ap;
    va_start(ap, format);
    /* At most 254 characters are formatted, leaving room for the newline; vsnprintf returns the
       untruncated length, so n is clamped to 254 and the newline lands at index 254, giving 255
       bytes. */
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n > sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    /* Created with mode 0600 when absent. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
    close(fd);
}

/* Returns the configured value as the call's CK_RV without forwarding, so the real module never
   sees a faulted call; callers log first, so faulted calls still appear in the log. */
#define FAULT(name, qualifier)                                 \
    do {                                                       \
        unsigned long rv_;                                     \
        if (setting(name, qualifier, &rv_)) return (CK_RV)rv_; \
    } while (0)

static CK_RV fault_Initialize(void* args) {
    logCall("C_Initialize");
    FAULT("C_Initialize", NULL);
    return real->C_Initialize(args);
}

static CK_RV fault_Finalize(void* reserved) {
    logCall("C_Finalize");
    FAULT("C_Finalize", NULL);
    return real->C_Finalize(reserved);
}

static CK_RV fault_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    /* The qualifier separates the size query with a NULL list from the fill call, so
       "C_GetSlotList.list=…" fails only the second step. */
    const char* kind = list ? "list" : "count";
    logCall("C_GetSlotList %s", kind);
    FAULT("C_GetSlotList", kind);
    unsigned long forced;
    /* slotCount=0 reports no slots without asking the real module; any other value is ignored. */
    if (setting("slotCount", NULL, &forced) && forced == 0) {
        *count = 0;
        return CKR_OK;
    }
    CK_RV rv = real->C_GetSlotList(present, list, count);
    if (rv == CKR_OK && list && *count > 0) logCall("first slot=%lu", list[0]);
    return rv;
}

static CK_RV fault_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    logCall("C_GetSlotInfo");
    FAULT("C_GetSlotInfo", NULL);
    return real->C_GetSlotInfo(slot, info);
}

static CK_RV fault_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    logCall("C_GetTokenInfo");
    FAULT("C_GetTokenInfo", NULL);
    return real->C_GetTokenInfo(slot, info);
}

static CK_RV fault_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify,
                               CK_SESSION_HANDLE_PTR session) {
    logCall("C_OpenSession slot=%lu flags=%lu", slot, flags);
    FAULT("C_OpenSession", NULL);
    return real->C_OpenSession(slot, flags, app, notify, session);
}

static CK_RV fault_CloseSession(CK_SESSION_HANDLE session) {
    logCall("C_CloseSession");
    FAULT("C_CloseSession", NULL);
    return real->C_CloseSession(session);
}

static CK_RV fault_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength) {
    logCall("C_Login user=%lu length=%lu", user, pinLength);
    FAULT("C_Login", NULL);
    return real->C_Login(session, user, pin, pinLength);
}

static CK_RV fault_Logout(CK_SESSION_HANDLE session) {
    logCall("C_Logout");
    FAULT("C_Logout", NULL);
    return real->C_Logout(session);
}

static CK_RV fault_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    /* Reset first so a template without CKA_CLASS is not tagged with the previous search's kind;
       when several CKA_CLASS entries appear, the last one wins. */
    searchKind = "other";
    for (CK_ULONG i = 0; i < count; ++i) {
        /* The class is read only when the value has exactly the size of CK_OBJECT_CLASS. */
        if (templ[i].type == CKA_CLASS && templ[i].pValue && templ[i].ulValueLen == sizeof(CK_OBJECT_CLASS)) {
            CK_OBJECT_CLASS c = *(CK_OBJECT_CLASS*)templ[i].pValue;
            searchKind = c == CKO_CERTIFICATE ? "certificate" : c == CKO_PRIVATE_KEY ? "key" : "other";
        }
    }
    logCall("C_FindObjectsInit %s", searchKind);
    FAULT("C_FindObjectsInit", searchKind);
    return real->C_FindObjectsInit(session, templ, count);
}

static CK_RV fault_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                               CK_ULONG_PTR count) {
    logCall("C_FindObjects %s", searchKind);
    FAULT("C_FindObjects", searchKind);
    return real->C_FindObjects(session, objects, max, count);
}

static CK_RV fault_FindObjectsFinal(CK_SESSION_HANDLE session) {
    logCall("C_FindObjectsFinal %s", searchKind);
    FAULT("C_FindObjectsFinal", searchKind);
    return real->C_FindObjectsFinal(session);
}

static CK_RV fault_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                     CK_ULONG count) {
    /* Only the first attribute is checked: a NULL pValue there marks the whole call as a length
       query. */
    int lengths = count > 0 && templ[0].pValue == NULL;
    const char* kind = lengths ? "lengths" : "values";
    logCall("C_GetAttributeValue %s", kind);
    FAULT("C_GetAttributeValue", kind);
    CK_RV rv = real->C_GetAttributeValue(session, object, templ, count);
    /* Overrides apply only after a successful length query, replacing the reported lengths so the
       caller then allocates buffers of the forced size. */
    if (rv != CKR_OK || !lengths) return rv;
    unsigned long forced;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (templ[i].type == CKA_LABEL && setting("labelLength", NULL, &forced)) templ[i].ulValueLen = forced;
        if (templ[i].type == CKA_VALUE && setting("valueLength", NULL, &forced)) templ[i].ulValueLen = forced;
    }
    return rv;
}

static CK_RV fault_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    /* A NULL mechanism is logged as 0. */
    logCall("C_SignInit mechanism=%lu", mechanism ? mechanism->mechanism : 0UL);
    FAULT("C_SignInit", NULL);
    return real->C_SignInit(session, mechanism, key);
}

static CK_RV fault_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                        CK_ULONG_PTR signatureLength) {
    /* A NULL signature buffer means the caller is asking for the required length. */
    const char* kind = signature ? "signature" : "length";
    logCall("C_Sign %s data=%lu", kind, dataLength);
    FAULT("C_Sign", kind);
    CK_RV rv = real->C_Sign(session, data, dataLength, signature, signatureLength);
    unsigned long forced;
    /* signatureLength replaces the size reported by a length query; signedLength can only shrink
       the result of a real signature, e.g. 256 with signedLength=64 reports 64, while
       signedLength=300 is ignored. */
    if (rv == CKR_OK && !signature && setting("signatureLength", NULL, &forced)) *signatureLength = forced;
    if (rv == CKR_OK && signature && setting("signedLength", NULL, &forced) && forced < *signatureLength) {
        *signatureLength = forced;
    }
    return rv;
}

EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    logCall("C_GetFunctionList");
    /* The fault is checked before the argument and before loading, so a C_GetFunctionList fault
       fails without touching the target. */
    FAULT("C_GetFunctionList", NULL);
    if (!list) return CKR_ARGUMENTS_BAD;
    /* The target is loaded only on the first successful call; later calls reuse real. */
    if (!real) {
        const char* target = getenv("NORVO_PKCS11_FAULT_TARGET");
        if (!target || !*target) target = "/usr/lib/softhsm/libsofthsm2.so";
        /* The target stays loaded, as a resident module would. */
        void* handle = dlopen(target, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return CKR_GENERAL_ERROR;
        CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(handle, "C_GetFunctionList");
        /* real is reset so the next call retries loading instead of keeping a partial result. */
        if (!get || get(&real) != CKR_OK || !real) {
            real = NULL;
            return CKR_GENERAL_ERROR;
        }
    }
    /* Rebuilt from real on every call; entries not replaced below go straight to the target. */
    wrapped = *real;
    wrapped.C_Initialize = fault_Initialize;
    wrapped.C_Finalize = fault_Finalize;
    wrapped.C_GetSlotList = fault_GetSlotList;
    wrapped.C_GetSlotInfo = fault_GetSlotInfo;
    wrapped.C_GetTokenInfo = fault_GetTokenInfo;
    wrapped.C_OpenSession = fault_OpenSession;
    wrapped.C_CloseSession = fault_CloseSession;
    wrapped.C_Login = fault_Login;
    wrapped.C_Logout = fault_Logout;
    wrapped.C_FindObjectsInit = fault_FindObjectsInit;
    wrapped.C_FindObjects = fault_FindObjects;
    wrapped.C_FindObjectsFinal = fault_FindObjectsFinal;
    wrapped.C_GetAttributeValue = fault_GetAttributeValue;
    wrapped.C_SignInit = fault_SignInit;
    wrapped.C_Sign = fault_Sign;
    *list = &wrapped;
    return CKR_OK;
}
