// Imported first: the WebDriver client reads these when its modules load. Test failures carry
// their own errors, and the client's notices about its newer command names are noise here.
process.env.WDIO_LOG_LEVEL ??= "silent";
process.env.DISABLE_WEBDRIVERIO_DEPRECATION_WARNINGS ??= "1";
