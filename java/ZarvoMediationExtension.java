/**
 * The application's Java side of the extension: created by the extension's initialisation,
 * called by every call of the extension function.
 */
public class ZarvoMediationExtension {
    private int calls;

    public ZarvoMediationExtension() {}

    public void dummyZarvoMediation() {
        calls++;
        System.out.println("ZarvoMediationExtension.dummyZarvoMediation: call " + calls);
    }
}
