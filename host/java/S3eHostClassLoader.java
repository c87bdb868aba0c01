import java.io.File;
import java.net.URISyntaxException;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * The host's class loader over its own classes and the application's. A class file in a folder
 * of the class path that is not a regular file (a FIFO, a device) is refused before it is
 * opened: reading it would block the VM for good.
 */
public final class S3eHostClassLoader extends URLClassLoader {
    public S3eHostClassLoader(URL[] urls, ClassLoader parent) {
        super(urls, parent);
    }

    @Override
    protected Class<?> findClass(String name) throws ClassNotFoundException {
        String file = name.replace('.', '/') + ".class";
        for (URL url : getURLs()) {
            File folder = folderOf(url);
            if (folder == null) continue;
            File classFile = new File(folder, file);
            if (classFile.exists() && !classFile.isFile()) {
                throw new ClassNotFoundException(
                        "class file " + classFile.getPath() + " on the class path is not a regular file");
            }
        }
        return super.findClass(name);
    }

    /** The folder a file: URL names, or null for a jar or another kind of URL. */
    private static File folderOf(URL url) {
        if (!"file".equals(url.getProtocol()) || !url.getPath().endsWith("/")) return null;
        try {
            return new File(url.toURI());
        } catch (URISyntaxException | IllegalArgumentException e) {
            return null;
        }
    }
}
