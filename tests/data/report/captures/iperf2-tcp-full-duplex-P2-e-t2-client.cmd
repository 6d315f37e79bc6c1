side=client port=15506 cmd=iperf -c 127.0.0.1 -p 15506 -e -i 1 --full-duplex -P 2 -t 2
exit=0
