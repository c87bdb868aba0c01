/**
 * The host runtime's OS thread. It is loaded by the host's class loader together with the
 * application's classes, so native code running on it finds them with FindClass.
 */
public final class S3eHostOsThread extends Thread {
    public S3eHostOsThread() {
        super("s3e-os");
    }

    @Override
    public void run() {
        runLoop();
    }

    /** Runs the functions handed to the OS thread until the host stops it. */
    private static native void runLoop();
}
